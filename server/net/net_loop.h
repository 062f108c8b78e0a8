// The loopback driver: the client's connection to "local" and the local server's
// connection are two records of this process linked to each other. A send appends a
// record (type 1 reliable or 2 unreliable, little-endian uint16 length, a pad byte, the
// payload, rounded up to 4 bytes) to the peer's receive buffer; a receive takes the first.
#pragma once
#include "server/net/net.h"

int Loop_Init();
void Loop_Listen(bool state);
void Loop_SearchForHosts(bool xmit);
DVSocket* Loop_Connect(const char* host);
DVSocket* Loop_CheckNewConnections();
int Loop_GetMessage(DVSocket* sock);
int Loop_SendMessage(DVSocket* sock, const SizeBuffer* data);
int Loop_SendUnreliableMessage(DVSocket* sock, const SizeBuffer* data);
bool Loop_CanSendMessage(DVSocket* sock);
bool Loop_CanSendUnreliableMessage(DVSocket* sock);
void Loop_Close(DVSocket* sock);
void Loop_Shutdown();
