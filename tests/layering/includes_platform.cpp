// The platform's own headers are what the system's code may use: this compiles.
#include "platform/com/com.h"
#include "platform/forms/forms.h"
#include "speech/speech.h"
int main() { return 0; }
