// Interim: replaced by the command module.
#include "core/cmd.h"
CommandSource cmd_source = src_command;
void Cmd_AddCommand(const char*, CommandHandler) {}
int Cmd_Argc() { return 0; }
const char* Cmd_Argv(int) { return ""; }
void Cbuf_AddText(const char*) {}
void Cbuf_InsertText(const char*) {}
