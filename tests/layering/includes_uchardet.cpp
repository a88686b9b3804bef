// Must not compile with the include path of app/, speech/ and components/, or
// must be refused by the include check where it does.
#include <uchardet/uchardet.h>
