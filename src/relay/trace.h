// Trace lines of the relay and its readers: Android log, priority DEBUG.
#ifndef TARVO_RELAY_TRACE_H
#define TARVO_RELAY_TRACE_H

#include <android/log.h>

#define TARVO_LOG_TAG "TARVO_ENG"

// Written on every call, whatever tarvo_debug holds.
#define tarvo_trace(...) __android_log_print(ANDROID_LOG_DEBUG, TARVO_LOG_TAG, __VA_ARGS__)

// glibc and bionic both print a null %s argument as "(null)"; passing the text
// keeps the trace line the same without handing a null pointer to printf.
inline const char *trace_str(const char *s) { return s ? s : "(null)"; }

#endif
