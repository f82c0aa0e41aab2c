// The shader translator program: answers the engine's translation requests on its standard
// input and output (platform/translator_process.h) until the engine closes its end.
#include <csignal>
#include <cstdlib>

#include <unistd.h>

#include "platform/translator_process.h"

int main() {
    setenv("VKD3D_SHADER_DEBUG", "none", 1);
    // The answers keep a descriptor of their own; anything the libraries print goes to the
    // error output rather than into the answers.
    const int out = dup(1);
    if (out < 0 || dup2(2, 1) < 0) return 2;
    std::signal(SIGPIPE, SIG_DFL);
    return TranslatorProcess_Serve(0, out);
}
