/* What process_one.S knows of the C++ side, as plain numbers an assembler
   reads: offsets in PlugIn and PinBuffer, flag bits, lane indices and format
   words. process.cpp checks
   each one against the C++ definitions, so a layout change fails to compile
   instead of corrupting a stream. */
#pragma once

#define PIN_DATA 0
#define PIN_FORMAT 4
#define PIN_SAMPLE_COUNT 12

#define PLUGIN_VAD_FLAG 64
#define PLUGIN_FRAME_BUFFER 88
#define PLUGIN_DELAY_BUFFER 92
#define PLUGIN_FRAME_FILL 100
#define PLUGIN_FRAME_SOURCES 104
#define PLUGIN_INT16_GATHERING 106
#define PLUGIN_INT16_FRAMES 128
#define PLUGIN_ONE_SAMPLE_LIMIT 2176

#define FRAME_LENGTH 512

#define SOURCE_INT16 0x01
#define SOURCE_INT32 0x02
#define SOURCE_FLOAT 0x04
#define SOURCE_DOUBLE 0x08
#define SOURCE_UNSUMMED 0x20
#define SOURCE_COPY_NEEDED 0x40

#define LANE_INT16 0
#define LANE_INT32 1
#define LANE_FLOAT 2
#define LANE_DOUBLE 3

/* The words, each matching one pattern only, that process_one.S moves
   itself; any other word goes the general way. */
#define INT16_WORD 0x09
#define INT32_WORD 0x05
#define FLOAT_WORD 0x21
#define DOUBLE_WORD 0x02
#define DOUBLE_WORD_2 0x41
