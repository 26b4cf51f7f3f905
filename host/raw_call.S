/* Calls one function with an exact list of 32-bit stack words and reports
   what the callee left behind: how many bytes it removed from the stack, the
   callee-saved registers EBX, ESI and EDI (loaded with canaries before the
   call), the x87 control word and MXCSR read directly before and after it,
   the flags register and the x87 environment after it. ECX is loaded too,
   for member calls (thiscall). A direction flag or x87 values left behind
   are cleared before any C++ code runs again (the control word is kept).

   void vad_raw_call(RawCall* call);   cdecl, see raw_call.h for the layout. */
#ifdef _WIN32
#define SYM(name) _##name
#else
#define SYM(name) name
#endif

        .text
        .globl SYM(vad_raw_call)
SYM(vad_raw_call):
        pushl   %ebp
        movl    %esp, %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movl    8(%ebp), %eax           /* the RawCall record, kept at -16(%ebp) */
        pushl   %eax

        /* Align so the stack is 16-byte aligned at the call, as GCC expects. */
        movl    12(%eax), %ecx          /* argCount */
        leal    0(,%ecx,4), %edx
        movl    %esp, %esi
        subl    %edx, %esi
        andl    $-16, %esi
        addl    %edx, %esi
        movl    %esi, %esp

        movl    8(%eax), %esi           /* args, pushed last word first */
1:      testl   %ecx, %ecx
        jz      2f
        decl    %ecx
        pushl   (%esi,%ecx,4)
        jmp     1b
2:      fnstcw  40(%eax)
        stmxcsr 44(%eax)
        movl    %esp, 24(%eax)          /* stack pointer at the call */
        movl    (%eax), %edx            /* function */
        movl    4(%eax), %ecx           /* this, for member calls */
        movl    $0xB0B0B0B1, %ebx
        movl    $0x51515152, %esi
        movl    $0xD1D1D1D3, %edi
        call    *%edx
        pushfl                          /* EFLAGS as the callee left them */
        cld

        movl    -16(%ebp), %ecx
        movl    %eax, 16(%ecx)
        movl    %edx, 20(%ecx)
        popl    52(%ecx)
        movl    %esp, %eax
        subl    24(%ecx), %eax
        movl    %eax, 24(%ecx)          /* bytes the callee removed */
        movl    %ebx, 28(%ecx)
        movl    %esi, 32(%ecx)
        movl    %edi, 36(%ecx)
        fnstcw  42(%ecx)
        stmxcsr 48(%ecx)
        fnstenv 56(%ecx)                /* masks every x87 exception ... */
        fldenv  56(%ecx)                /* ... and this puts the masks back */
        cmpw    $0xFFFF, 64(%ecx)       /* tag word: every register empty */
        je      3f
        fninit
        fldcw   42(%ecx)
3:
        leal    -12(%ebp), %esp
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        ret

#ifndef _WIN32
        .section .note.GNU-stack,"",@progbits
#endif
