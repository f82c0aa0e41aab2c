/*
 * Defines the shared switches object, starting from its default member values.
 */
#include "core/switches.h"

CommandLineSwitches g_CommandLine;
