// Must not compile with the include path of app/, speech/ and components/.
#include <espeak-ng/speak_lib.h>
