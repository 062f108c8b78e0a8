// Who this program is: name, version, platform word and renderer tag; and the shell
// association that lets a demo file open in it.
#pragma once

inline constexpr const char* KS_PROGRAM_NAME = "Kestrane";
inline constexpr const char* KS_VERSION_STRING = "4.33 Beta";
inline constexpr double KS_VERSION_NUMBER = 4.33;  // for "%4.2f" users
inline constexpr const char* KS_PLATFORM_WORD = "Windows";

// Renderer tags of the four programs.
inline constexpr const char* KS_TAG_D3D8 = "DX8";
inline constexpr const char* KS_TAG_D3D7 = "D3D";
inline constexpr const char* KS_TAG_SOFT = "Win";
inline constexpr const char* KS_TAG_GL = "GL";

// The demo association: extension key, class key and the class's open-command key.
inline constexpr const char* KS_DEMO_EXTENSION_KEY = ".dem";
inline constexpr const char* KS_DEMO_CLASS = "Drevo";
inline constexpr const char* KS_DEMO_CLASS_DESCRIPTION = "Drevo Demo";
inline constexpr const char* KS_DEMO_OPEN_COMMAND_KEY = "Drevo\\shell\\open\\command";

// "<platform> <tag> <version>", in a static buffer.
const char* Host_VersionString();
// The `version` command.
void Host_Version_f();

// Each sets one key's default value; failures are ignored.
void Sys_RegisterDemoExtension();
void Sys_RegisterDemoClass();
void Sys_RegisterDemoOpenCommand(const char* openCommand);
