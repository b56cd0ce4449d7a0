// One counting hook on the program's allocations, for the tests that prove a
// thread allocates nothing. Linking this library replaces the program's global
// allocation functions (so each such test is a program of its own); while a
// hook is set, it runs on the allocating thread before every allocation, and
// decides itself whether that thread and moment count.
#pragma once

namespace allochook {

using Hook = void (*)();

// Sets the hook (nullptr: none). Any thread, at any time.
void Set(Hook hook);

}  // namespace allochook
