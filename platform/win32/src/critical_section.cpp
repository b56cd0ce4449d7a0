// Critical sections: recursive process-local locks, as on Windows. They inherit
// priority: a time-critical thread that waits to enter lends its priority to the
// owner until it leaves, so an ordinary owner preempted inside cannot hold it up
// for longer than its own work there. Entering without contention stays in user
// space and allocates nothing.
#include "kernel.h"

// Windows: prepares a critical section; the owning thread may enter it again.
void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION cs) { mx::InitPiMutex(&cs->mutex, true); }

// Windows: releases the resources of an unowned critical section.
void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_destroy(&cs->mutex); }

// Windows: waits for ownership; recursive entry by the owner counts.
void WINAPI EnterCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_lock(&cs->mutex); }

// Windows: undoes one entry by the owning thread.
void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_unlock(&cs->mutex); }

// Windows: enters without waiting; FALSE when another thread owns it.
BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION cs) { return pthread_mutex_trylock(&cs->mutex) == 0; }
