#include "LinkReceipts.h"
