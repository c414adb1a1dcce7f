#include "stream_reader.h"
