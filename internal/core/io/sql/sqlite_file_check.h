// Every file SQLite opens by name (a data source's database, an ATTACH, a
// VACUUM INTO, their journals) goes through the file layer's check first:
// the engine's own open of a named pipe would wait for its other end (a
// read-only one, for a writer) past any break, and a device is no database.
#pragma once

namespace wexel {

// Puts the check in front of the open of each of the engine's file layers
// (VFSes), keeping their names, so a URI's vfs= choice is checked too. A
// refused name fails as the engine's "unable to open database file". Once,
// before the engine opens anything; later calls do nothing.
void checkSqliteFileOpens();

}  // namespace wexel
