// Must not compile with the include path of app/, speech/ and components/.
#include <wayland-client.h>
