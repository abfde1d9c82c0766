#pragma once
// The line's schema: numbered SQL migrations shipped with the program, applied in order and
// recorded in schema_migrations, so that applying them again changes nothing.
#include "pq.h"

#include <string>
#include <vector>

struct LineMigration {
    int number;
    const char* name;
    const char* sql;
};
const std::vector<LineMigration>& LineMigrations();

int LatestLineMigration();

// The newest migration the database has had, 0 for none. Needs only to select (a reader may).
bool LineSchemaVersion(pq::Connection& conn, int* version, std::string* error);
// A message for a database migrated by a newer program, which this one must not touch.
std::string NewerSchemaMessage(int version);

// Applies the migrations the database lacks, each in a transaction of its own. `applied` gets how
// many were applied now. Refuses a database with migrations this program does not know.
bool ApplyLineMigrations(pq::Connection& conn, int* applied, std::string* error);

// The command line's --line-migrate: the process exit code and a line for the operator.
int LineMigrateCommand(const std::string& conninfo, std::string* message);
// The command line's --line-add-station: lets log-in `role` write station `station` ('*': every
// station), as the schema's owner.
int LineAddStationCommand(const std::string& conninfo, const std::string& station, const std::string& role,
                          std::string* message);
