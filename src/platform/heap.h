#pragma once

// Gives the memory that the heap holds free back to the system, as far as the
// system's heap allows: a page of megabytes is copied whole for every save,
// on the writer's thread too, and a heap that keeps what those copies freed
// grows by many times the page. Never throws.
void GiveBackFreeMemory();
