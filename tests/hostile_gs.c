/* An interpreter whose -dSAFER a document has already defeated: Ghostscript's own library, run
 * with the arguments it is given, every -dSAFER among them turned into -dNOSAFER. */
#include <ghostscript/iapi.h>
#include <ghostscript/ierrors.h>

#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv)
{
    char** args = calloc((size_t)argc + 1, sizeof *args);
    if (!args)
        return 1;
    for (int i = 0; i < argc; ++i)
        args[i] = strcmp(argv[i], "-dSAFER") == 0 ? "-dNOSAFER" : argv[i];
    void* gs = NULL;
    if (gsapi_new_instance(&gs, NULL) < 0)
        return 1;
    gsapi_set_arg_encoding(gs, GS_ARG_ENCODING_UTF8);
    int code = gsapi_init_with_args(gs, argc, args);
    const int end = gsapi_exit(gs);
    if (code == 0 || code == gs_error_Quit)
        code = end;
    gsapi_delete_instance(gs);
    free(args);
    return code == 0 || code == gs_error_Quit ? 0 : 1;
}
