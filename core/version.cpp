/*
 * Formats the version text for callers and the console, and writes the registry values that tie
 * demo files to a class and its open command.
 */
#include "core/version.h"

#include "core/console.h"
#include "core/variant.h"
#include "platform/registry.h"

#include <cstdio>

const char* Host_VersionString()
{
    static char text[32];
    // Without a variant or a tag the middle part is empty, which leaves two spaces between
    // platform and version.
    const char* tag = ks_variant && ks_variant->rendererTag ? ks_variant->rendererTag : "";
    snprintf(text, sizeof text, "%s %s %s", KS_PLATFORM_WORD, tag, KS_VERSION_STRING);
    return text;
}

void Host_Version_f()
{
    Con_Printf("%s version %s\n", KS_PROGRAM_NAME, KS_VERSION_STRING);
    Con_Printf("Exe: " __TIME__ " " __DATE__ "\n");
}

// A null value name is the key's default value.
void Sys_RegisterDemoExtension() { Registry_SetString(KS_DEMO_EXTENSION_KEY, nullptr, KS_DEMO_CLASS); }

void Sys_RegisterDemoClass() { Registry_SetString(KS_DEMO_CLASS, nullptr, KS_DEMO_CLASS_DESCRIPTION); }

void Sys_RegisterDemoOpenCommand(const char* openCommand)
{
    // A null command leaves the registry value as it is.
    if (openCommand)
        Registry_SetString(KS_DEMO_OPEN_COMMAND_KEY, nullptr, openCommand);
}
