// Each program's builds/ folder says what it is and fills every interface record and hook
// its renderer and video layer serve; main runs it before the host starts.
#pragma once

void Build_Connect();
