/* Slot 3, PlugIn::Process, for a host that calls with one sample per block.

   Such a call costs little more than the call itself only if it touches
   nothing it does not need: no saved register, no stack frame, no MXCSR.
   Compilers give this path a full frame because of the general path behind
   it, so the steady single samples (the steady byte, fast_path.h) are
   written out here, as the fast path's moves do them:

     16-bit (word 9): into the gathering shadow, "Output" from the delayed one;
     32-bit integer (5) and 64-bit float (2 or 0x41): into frameBuffer,
       "Output" from delayBuffer;
     32-bit float (0x21): the same, for samples whose conversions are exact
       and raise nothing.

   The squares, and for the doubles the new value's copy into delayBuffer,
   are left to the next block or the frame's end (FastPath::summedFill_). Anything
   else (another word, a state that is not steady in the sample's format, a
   sample that would complete the frame) jumps to PlugIn::ProcessBlock with
   the stack untouched, before anything is written. Every conversion here is
   exact and raises no flag, so the host's MXCSR is never read or changed.

   stdcall: 4(%esp) this, 8 inputs, 12 outputs, 16 unused; 16 bytes are
   popped. Only EAX, ECX, EDX, XMM0 and XMM1 are used. */
#include "detector/fast_path.h"

#define THIS 4(%esp)
#define INPUTS 8(%esp)
#define OUTPUTS 12(%esp)

/* The data pointer of "Output" (index 0) or "VAD" (index 1) into reg. */
.macro output_data index, reg
        movl    OUTPUTS, \reg
        movl    4*\index(\reg), \reg
        movl    PIN_DATA(\reg), \reg
.endm

/* ECX = this, EDX = frameFill; to the general path unless the state is
   steady in this format and the sample leaves the frame short of full. */
.macro effect_in steady
        movl    THIS, %ecx
        cmpb    $(\steady), PLUGIN_STEADY(%ecx)
        jne     .Lblock
        movl    PLUGIN_FRAME_FILL(%ecx), %edx
        cmpl    $(FRAME_LENGTH - 2), %edx
        jg      .Lblock
.endm

/* The sample is in: ECX = this. The frame is one sample longer. */
.macro counted
        incl    PLUGIN_FRAME_FILL(%ecx)
        movl    $1, %eax
        ret     $16
.endm

        .text
        .globl  vad_process
#ifndef _WIN32
        .hidden vad_process
        .type   vad_process, @function
#endif
/* The entry and each form start aligned, so that their timing does not move
   with the code around them. */
        .p2align 6
vad_process:
        movl    INPUTS, %eax
        movl    (%eax), %eax                    /* the input record */
        cmpl    $1, PIN_SAMPLE_COUNT(%eax)
        jne     .Lblock
        movl    PIN_FORMAT(%eax), %edx
        movl    PIN_DATA(%eax), %eax            /* the input sample */
        cmpl    $FLOAT_WORD, %edx
        je      .Lfloat
        cmpl    $INT32_WORD, %edx
        je      .Lint32
        cmpl    $DOUBLE_WORD, %edx
        je      .Ldouble
        cmpl    $INT16_WORD, %edx
        je      .Lint16
        cmpl    $DOUBLE_WORD_2, %edx
        je      .Ldouble
.Lblock:
        jmp     vad_process_block

/* 16-bit: the new sample into the gathering shadow, "Output" from the other. */
        .p2align 5
.Lint16:
        effect_in STEADY_INT16
        movzwl  (%eax), %eax
        leal    PLUGIN_INT16_FRAMES(%ecx,%edx,2), %edx  /* int16Frames[0] + fill */
        testb   $1, PLUGIN_INT16_GATHERING(%ecx)
        jnz     1f
        movw    %ax, (%edx)
        movzwl  2*FRAME_LENGTH(%edx), %eax
        jmp     2f
1:      movw    %ax, 2*FRAME_LENGTH(%edx)
        movzwl  (%edx), %eax
2:      output_data 0, %edx
        testl   %edx, %edx
        jz      3f
        movw    %ax, (%edx)
3:      output_data 1, %edx
        testl   %edx, %edx
        jz      4f
        movl    PLUGIN_VAD_FLAG(%ecx), %eax
        movw    %ax, (%edx)
4:      counted

/* 64-bit float: bits only. */
        .p2align 5
.Ldouble:
        effect_in STEADY_DOUBLE
        movq    (%eax), %xmm0                   /* the new sample */
        movl    PLUGIN_DELAY_BUFFER(%ecx), %eax
        movq    (%eax,%edx,8), %xmm1            /* the sample leaving */
        movl    PLUGIN_FRAME_BUFFER(%ecx), %eax
        movq    %xmm0, (%eax,%edx,8)
        movl    OUTPUTS, %eax
        movl    (%eax), %edx
        movl    PIN_DATA(%edx), %edx            /* "Output" */
        testl   %edx, %edx
        jz      1f
        movq    %xmm1, (%edx)
1:      movl    4(%eax), %edx
        movl    PIN_DATA(%edx), %edx            /* "VAD" */
        testl   %edx, %edx
        jz      2f
        cvtsi2sdl PLUGIN_VAD_FLAG(%ecx), %xmm0  /* 0 or 1: exact, raises nothing */
        movq    %xmm0, (%edx)
2:      counted

/* 32-bit integer: any integer converts to double exactly, and every delayed
   value is one, so it truncates back exactly. */
        .p2align 5
.Lint32:
        effect_in STEADY_INT32
        cvtsi2sdl (%eax), %xmm0
        movl    PLUGIN_DELAY_BUFFER(%ecx), %eax
        movsd   (%eax,%edx,8), %xmm1            /* the sample leaving */
        movl    PLUGIN_FRAME_BUFFER(%ecx), %eax
        movsd   %xmm0, (%eax,%edx,8)
        output_data 0, %edx
        testl   %edx, %edx
        jz      1f
        cvttsd2si %xmm1, %eax
        movl    %eax, (%edx)
1:      output_data 1, %edx
        testl   %edx, %edx
        jz      2f
        movl    PLUGIN_VAD_FLAG(%ecx), %eax
        movl    %eax, (%edx)
2:      counted

/* 32-bit float. The new sample must convert the same under any MXCSR and
   raise nothing: neither subnormal (DAZ) nor a signalling NaN (invalid).
   Every delayed value is a float, so narrowing it does not round; it must
   not be a float subnormal either (FTZ, underflow), which for a float held
   as a double means an exponent of at least 1023 - 126, or zero. The
   second test is made with or without an "Output"; where it fails,
   ProcessBlock moves the sample. */
        .p2align 5
.Lfloat:
        effect_in STEADY_FLOAT
        movd    (%eax), %xmm0                   /* the new sample */
        movl    (%eax), %eax
        andl    $0x7FFFFFFF, %eax               /* its magnitude's bits */
        decl    %eax                            /* zero wraps round */
        cmpl    $0x007FFFFF, %eax
        jb      .Lblock                         /* subnormal */
        subl    $0x7F800000, %eax
        cmpl    $0x003FFFFF, %eax
        jb      .Lblock                         /* signalling NaN */
        movl    PLUGIN_DELAY_BUFFER(%ecx), %eax
        movsd   (%eax,%edx,8), %xmm1            /* the sample leaving */
        movl    4(%eax,%edx,8), %eax
        andl    $0x7FFFFFFF, %eax
        cmpl    $((1023 - 126) << 20), %eax
        jb      .Lfloat_tiny
.Lfloat_moves:
        cvtss2sd %xmm0, %xmm0
        movl    PLUGIN_FRAME_BUFFER(%ecx), %eax
        movsd   %xmm0, (%eax,%edx,8)
        movl    OUTPUTS, %eax
        movl    (%eax), %edx
        movl    PIN_DATA(%edx), %edx            /* "Output" */
        testl   %edx, %edx
        jz      1f
        cvtsd2ss %xmm1, %xmm1
        movss   %xmm1, (%edx)
1:      movl    4(%eax), %edx
        movl    PIN_DATA(%edx), %edx            /* "VAD" */
        testl   %edx, %edx
        jz      2f
        cvtsi2ssl PLUGIN_VAD_FLAG(%ecx), %xmm0  /* 0 or 1: exact, raises nothing */
        movss   %xmm0, (%edx)
2:      counted
.Lfloat_tiny:                                   /* only a zero narrows quietly */
        testl   %eax, %eax
        jnz     .Lblock
        movl    PLUGIN_DELAY_BUFFER(%ecx), %eax
        cmpl    $0, (%eax,%edx,8)
        jne     .Lblock
        jmp     .Lfloat_moves

#ifndef _WIN32
        .size   vad_process, . - vad_process
        .section .note.GNU-stack,"",@progbits
#endif
