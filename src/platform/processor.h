#pragma once

// How many processor cores this process may run on: those its affinity
// allows (taskset, a container's share), at least 1. Never throws.
unsigned UsableCores();
