#pragma once

// Lets the heap keep the large blocks that are freed for the next ones of
// about their size, until GiveBackFreeMemory: while the user types, every key
// makes a new copy of the page's text and every save frees an older one, on
// another thread, and taking fresh pages from the system for each copy (and
// handing them back under the heap's lock) costs many times the copy itself.
// Process-wide; harmless to call more than once. Never throws.
void ReuseLargeBlocks();

// Gives the memory that the heap holds free back to the system, as far as the
// system's heap allows: a page of megabytes is copied whole for every save,
// on the writer's thread too, and a heap that keeps what those copies freed
// grows by many times the page. Never throws.
void GiveBackFreeMemory();
