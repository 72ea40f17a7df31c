#include "ReaderNames.h"
