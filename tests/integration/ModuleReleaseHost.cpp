// A host that releases the plug-in's module while the update check's name lookup still hangs, as a Linux DAW
// may: it makes one instance, waits until the lookup has begun, releases the instance, calls ModuleExit and
// dlcloses the module, then lets the lookup end. A lookup thread left running code that went with the module
// crashes this process then. Exit status 0: no crash; anything else fails the test.
//
// The lookup of the service's name goes through this program's own getaddrinfo, which the dynamic linker
// finds before the C library's (the executable exports it). By default it hangs there, so that no DNS server
// and no network are needed; with --real-lookup NAME the service is NAME and the C library looks it up, for a
// run in a network namespace whose DNS server never answers. It links neither JUCE nor libcurl: the module
// must bring and take its own libraries.

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <netdb.h>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace
{
constexpr auto stallTime = std::chrono::seconds (3);
constexpr auto lookupStartWait = std::chrono::seconds (20);
constexpr auto realLookupEndWait = std::chrono::seconds (120);

std::string serviceHost = "stalled-lookup.invalid";
bool lookUpForReal = false;

std::atomic<bool> lookupStarted { false };
std::atomic<bool> lookupEnded { false };

using GetAddrInfo = int (*) (const char*, const char*, const addrinfo*, addrinfo**);

int fail (const char* message)
{
    std::fprintf (stderr, "ModuleReleaseHost: %s\n", message);
    return 1;
}

bool waitFor (const std::atomic<bool>& flag, std::chrono::steady_clock::duration limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;

    while (! flag.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    return flag.load();
}

bool prepareEnvironment()
{
    char folderTemplate[] = "/tmp/pimbra-module-release-XXXXXX";
    const char* folder = mkdtemp (folderTemplate);

    if (folder == nullptr)
        return false;

    const std::string home (folder);
    setenv ("HOME", home.c_str(), 1);
    setenv ("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv ("TMPDIR", "/tmp", 1);
    setenv ("DISPLAY", ":32767", 1); // no window: keeps the message thread off any real display
    setenv ("AMBREL_SERVICE_BASE_URL", ("https://" + serviceHost).c_str(), 1);

    // A proxy would be looked up instead of the service's own name.
    for (const auto* name : { "http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY" })
        unsetenv (name);

    return true;
}

/** The instrument's class in the module's factory. */
bool findComponentClass (Steinberg::IPluginFactory& factory, Steinberg::TUID classId)
{
    for (Steinberg::int32 index = 0; index < factory.countClasses(); ++index)
    {
        Steinberg::PClassInfo info {};

        if (factory.getClassInfo (index, &info) == Steinberg::kResultOk
            && std::strcmp (info.category, kVstAudioEffectClass) == 0)
        {
            std::memcpy (classId, info.cid, sizeof (Steinberg::TUID));
            return true;
        }
    }

    return false;
}
} // namespace

extern "C" int getaddrinfo (const char* node, const char* service, const addrinfo* hints, addrinfo** result)
{
    static const auto next = reinterpret_cast<GetAddrInfo> (dlsym (RTLD_NEXT, "getaddrinfo"));

    if (node == nullptr || serviceHost != node)
        return next != nullptr ? next (node, service, hints, result) : EAI_FAIL;

    lookupStarted.store (true);
    auto status = EAI_AGAIN;

    if (lookUpForReal)
        status = next != nullptr ? next (node, service, hints, result) : EAI_FAIL;
    else
        std::this_thread::sleep_for (stallTime);

    lookupEnded.store (true);
    return status;
}

int main (int argc, char** argv)
{
    if (argc == 4 && std::strcmp (argv[2], "--real-lookup") == 0)
    {
        serviceHost = argv[3];
        lookUpForReal = true;
    }
    else if (argc != 2)
    {
        return fail ("usage: ModuleReleaseHost <path of Pimbra.vst3> [--real-lookup <host name>]");
    }

    if (! prepareEnvironment())
        return fail ("could not make a home folder");

    const auto modulePath = std::string (argv[1]) + "/Contents/x86_64-linux/Pimbra.so";
    auto* module = dlopen (modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);

    if (module == nullptr)
        return fail (dlerror());

    using ModuleEntry = bool (*) (void*);
    using ModuleExit = bool (*)();
    using GetFactory = Steinberg::IPluginFactory* (*) ();
    const auto moduleEntry = reinterpret_cast<ModuleEntry> (dlsym (module, "ModuleEntry"));
    const auto moduleExit = reinterpret_cast<ModuleExit> (dlsym (module, "ModuleExit"));
    const auto getFactory = reinterpret_cast<GetFactory> (dlsym (module, "GetPluginFactory"));

    if (moduleEntry == nullptr || moduleExit == nullptr || getFactory == nullptr || ! moduleEntry (module))
        return fail ("the module's entry points are missing or refused to start");

    auto* factory = getFactory();
    Steinberg::TUID classId {};

    if (factory == nullptr || ! findComponentClass (*factory, classId))
        return fail ("the module offers no instrument");

    void* object = nullptr;

    if (factory->createInstance (classId, Steinberg::Vst::IComponent_iid, &object) != Steinberg::kResultOk
        || object == nullptr)
        return fail ("the instrument could not be made");

    auto* component = static_cast<Steinberg::Vst::IComponent*> (object);
    component->initialize (nullptr);

    if (! waitFor (lookupStarted, lookupStartWait))
        return fail ("the update check never looked up the service's name");

    component->terminate();
    component->release();
    factory->release();
    moduleExit();

    if (dlclose (module) != 0)
        return fail (dlerror());

    if (! waitFor (lookupEnded, lookUpForReal ? realLookupEndWait : stallTime + std::chrono::seconds (10)))
        return fail ("the lookup never ended");

    // The lookup thread now returns into the library that started it.
    std::this_thread::sleep_for (std::chrono::seconds (1));
    std::puts ("ModuleReleaseHost: the module was released during the lookup and nothing crashed");
    return 0;
}
