#pragma once

#include "FuzzEntryPoints.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>

/** The libFuzzer entry of one target: the user's folders point at a fresh folder of this run (the file
    targets write there, and nothing may touch the real user's files), the framework is started, and every
    input goes to the target's entry, which aborts the run when a property breaks. */
extern "C" int LLVMFuzzerInitialize (int*, char***);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

#define PIMBRA_FUZZ_TARGET(entry)                                            \
    extern "C" int LLVMFuzzerInitialize (int*, char***)                      \
    {                                                                        \
        char folderTemplate[] = "/tmp/pimbra-fuzz-XXXXXX";                   \
        if (const char* folder = mkdtemp (folderTemplate))                   \
        {                                                                    \
            const std::string home (folder);                                 \
            setenv ("HOME", home.c_str(), 1);                                \
            setenv ("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);      \
            mkdir ((home + "/tmp").c_str(), 0700);                           \
            setenv ("TMPDIR", (home + "/tmp").c_str(), 1);                   \
        }                                                                    \
        PimbraFuzz::initialiseFramework();                                   \
        return 0;                                                            \
    }                                                                        \
                                                                             \
    extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size) \
    {                                                                        \
        if (! PimbraFuzz::entry (data, size))                                \
            std::abort();                                                    \
        return 0;                                                            \
    }
