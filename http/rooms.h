#pragma once
// The process's waiting rooms (http/waiting_room.h), each with its thread,
// started at first use; null when the system refused either.
#include "http/connection.h"

class WaitingRoom;

// Where connections wait for their request, and for their next one when
// they stay open.
WaitingRoom* TheWaitingRoom();
// The rooms of streams that open first (TLS), taken in turn.
WaitingRoom* NextOpeningRoom();

// A connection that stays open after its answer waits for its next
// request; `so_far` holds what came of it early (never a whole request).
void KeepWaiting(Connection connection, RequestText so_far);
// At the connection cap: the connection idle longest is closed, if any is.
void CloseOldestIdleConnection();
