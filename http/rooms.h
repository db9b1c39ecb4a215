#pragma once
// The process's waiting rooms (http/waiting_room.h), each with its thread,
// started at first use; null when the system refused either.
#include "http/connection.h"

class WaitingRoom;

// Where plain connections wait for their first request.
WaitingRoom* TheWaitingRoom();
// The rooms of streams that open first (TLS), one per processor, taken in
// turn.
WaitingRoom* NextOpeningRoom();

// A connection that stays open after its answer waits for its next request
// in one of the rooms of streams that open, which answers it on its own
// thread; `so_far` holds what came of it early (never a whole request).
void KeepWaiting(Connection connection, RequestText so_far);
// At the connection cap: the connection idle longest is closed, if any is.
void CloseOldestIdleConnection();
