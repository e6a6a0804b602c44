#pragma once

namespace ambrel
{

/** Keeps the module that holds this code (the plug-in, with the libraries it loaded) mapped until the process
    ends, even after the host releases it (ModuleExit, then dlclose or FreeLibrary).

    A name lookup cannot be cancelled: libcurl leaves one that hangs to its resolver thread, which returns into
    libcurl's code whenever the lookup ends, long after the plug-in may have been unloaded. Call this before the
    first lookup starts; later calls cost nothing. Any thread.
*/
void keepModuleResident();

} // namespace ambrel
