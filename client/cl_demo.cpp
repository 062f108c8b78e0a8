// The single source of server messages: the network now; demo playback and recording
// join here (their reading and writing are still interim stubs).
#include "client/client.h"

#include "client/audio/capture.h"
#include "client/placeholder.h"
#include "core/console.h"

int CL_GetMessage()
{
    // The local pause (value 2 of paused, toggled by `pause`) holds everything back.
    if (cl.paused & 2)
        return 0;

    if (cls.demoplayback)
        return CL_ReadDemoMessage();

    int r;
    for (;;) {
        r = NET_GetMessage(cls.netcon);
        if (r != 1 && r != 2)
            return r;
        // A lone nop only keeps the connection alive.
        if (net_message.curSize == 1 && net_message.data[0] == svc_nop)
            Con_Printf("<-- server to client keepalive\n");
        else
            break;
    }

    if (cls.demorecording)
        CL_WriteDemoMessage();
    return r;
}

void CL_StopPlayback()
{
    if (!cls.demoplayback)
        return;
    if (cls.demofile) {
        fclose(cls.demofile);
        cls.demofile = nullptr;
    }
    cls.demoplayback = 0;
    cls.state = ca_disconnected;
    if (cls.timedemo)
        CL_FinishTimeDemo();
    Capture_DemoEnded();
}
