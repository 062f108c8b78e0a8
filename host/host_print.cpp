// The host's text and command messages to client slots.
#include "host/host_cmd.h"

#include "core/common.h"
#include "core/msg.h"
#include "server/protocol.h"
#include "server/sv/server.h"

#include <cstdarg>

namespace {

constexpr int kTextSize = 1024;

// Appends one code byte and then the string to the slot's own message buffer; sending that buffer
// is left to others. The guard also covers a null host_client.
void Send(ClientSlot* client, int code, const char* text)
{
    // A slot without a connection has no message buffer to write into.
    if (!client || !client->active)
        return;
    Msg_WriteByte(&client->message, code);
    Msg_WriteString(&client->message, text);
}

}  // namespace

void Host_PrintToClient(const char* fmt, ...)
{
    char text[kTextSize];
    va_list ap;
    va_start(ap, fmt);
    COM_VFormatLimited(text, sizeof text, fmt, ap);
    va_end(ap);
    Send(host_client, svc_print, text);
}

// The text is formatted once and reused for each slot. This loop tests spawned and Send tests
// active, so a slot needs both.
void Host_PrintToAllClients(const char* fmt, ...)
{
    char text[kTextSize];
    va_list ap;
    va_start(ap, fmt);
    COM_VFormatLimited(text, sizeof text, fmt, ap);
    va_end(ap);
    for (int i = 0; i < svs.maxclients; i++)
        if (svs.clients[i].spawned)
            Send(&svs.clients[i], svc_print, text);
}

// No newline is added, so a caller whose command needs one must put it in fmt.
void Host_SendCommandToClient(const char* fmt, ...)
{
    char text[kTextSize];
    va_list ap;
    va_start(ap, fmt);
    COM_VFormatLimited(text, sizeof text, fmt, ap);
    va_end(ap);
    Send(host_client, svc_stufftext, text);
}
