// Save games: the `save` and `load` commands and the text file between them.
#pragma once

inline constexpr int SAVEGAME_VERSION = 5;
// The comment is one blank-free token of this many characters (the menus show it).
inline constexpr int SAVEGAME_COMMENT_LENGTH = 39;

// The comment of the level the client shows: title at 0..21, "kills:%3i/%3i" from 22,
// every blank turned into '_'. text holds SAVEGAME_COMMENT_LENGTH + 1 bytes.
void Host_BuildSaveComment(char* text);

// `save <name>` and `load <name>`: local commands only (ignored when a client sends them).
void Host_Savegame_f();
void Host_Loadgame_f();
