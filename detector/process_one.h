/* What process_one.S knows of the C++ side, as plain numbers an assembler
   reads: offsets in PlugIn and PinBuffer, the steady-state values and the
   format words. process.cpp checks each one against the C++ definitions, so
   a layout change fails to compile instead of corrupting a stream. */
#pragma once

#define PIN_DATA 0
#define PIN_FORMAT 4
#define PIN_SAMPLE_COUNT 12

#define PLUGIN_VAD_FLAG 64
#define PLUGIN_FRAME_BUFFER 88
#define PLUGIN_DELAY_BUFFER 92
#define PLUGIN_FRAME_FILL 100
#define PLUGIN_STEADY 104
#define PLUGIN_INT16_GATHERING 106
#define PLUGIN_INT16_FRAMES 128

#define FRAME_LENGTH 512

/* Detector::steady: the SampleFormat values. */
#define STEADY_DOUBLE 1
#define STEADY_INT16 2
#define STEADY_INT32 3
#define STEADY_FLOAT 4

/* The words, each matching one pattern only, that process_one.S moves
   itself; any other word goes the general way. */
#define INT16_WORD 0x09
#define INT32_WORD 0x05
#define FLOAT_WORD 0x21
#define DOUBLE_WORD 0x02
#define DOUBLE_WORD_2 0x41
