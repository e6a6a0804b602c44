#include "kit/services/ModuleResidence.h"

#include <juce_core/juce_core.h>

#if JUCE_WINDOWS
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace ambrel
{

namespace
{
    bool pinOwnModule()
    {
        const auto* ownCode = reinterpret_cast<const void*> (&keepModuleResident);

#if JUCE_WINDOWS
        HMODULE module = nullptr;
        return GetModuleHandleExW (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                                   static_cast<LPCWSTR> (ownCode),
                                   &module)
               != 0;
#else
        Dl_info info {};

        if (dladdr (ownCode, &info) == 0 || info.dli_fname == nullptr)
            return false;

        // Opening the module once more, never closed, with RTLD_NODELETE: a host's dlclose can no longer unmap
        // it, nor the libraries it depends on. Linked into an executable, this finds nothing to pin and none is
        // needed.
        return dlopen (info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
#endif
    }
} // namespace

void keepModuleResident()
{
    static const auto pinned = pinOwnModule();
    juce::ignoreUnused (pinned);
}

} // namespace ambrel
