// The command buffer, console commands and aliases.
#pragma once

using CommandHandler = void (*)();

enum CommandSource { src_client = 0, src_command = 1 };
extern CommandSource cmd_source;

void Cbuf_Init();
void Cbuf_AddText(const char* text);
void Cbuf_InsertText(const char* text);
void Cbuf_Execute();

void Cmd_Init();
void Cmd_AddCommand(const char* name, CommandHandler handler);
int Cmd_Exists(const char* name);
const char* Cmd_CompleteCommand(const char* partial);
int Cmd_Argc();
const char* Cmd_Argv(int index);
const char* Cmd_Args();
void Cmd_TokenizeString(const char* text);
void Cmd_ExecuteString(const char* text, CommandSource source);
void Cmd_ForwardToServer();
void Cmd_QueueDefaultAliases();
