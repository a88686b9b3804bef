#include "app/Unit1.h"

TReaderSettings ReaderSettings;
