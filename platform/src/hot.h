// The stand-in's part of every DPC and ISR run: spin locks, register
// access, the stream pointer, DPC and event calls. Functions marked so go
// into one stretch of the library's code, so a run from cold caches meets
// a few code pages instead of one or two per function.
#pragma once

#define KSTUB_HOT [[gnu::hot]]
