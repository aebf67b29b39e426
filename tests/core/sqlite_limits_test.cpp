// A backup's database read with the readers' limit: a value past it is
// refused with SQLite's "string or blob too big" rather than read whole into
// memory, and the row's other values, and the rows around it, still read.
#include "core/sqlite.h"
#include "temp_home.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace quarnel;
namespace qt = quarnel::testing;

TEST(SqliteLimits, AValuePastTheReadersLimitIsRefusedNotReadWhole)
{
    qt::TempHome home;
    auto path = home.root() / "store.sqlite";
    {
        auto db = core::open_sqlite_for_writing(path);
        ASSERT_TRUE(db);
        auto sql = fmt::format(
            "CREATE TABLE t (name TEXT, body BLOB); INSERT INTO t VALUES ('big', zeroblob({})), "
            "('small', zeroblob(10));",
            core::max_backup_value_bytes + 1);
        ASSERT_TRUE(core::execute_sql(db->get(), sql.c_str()));
    }
    struct Case {
        const char* sql;
        std::vector<std::string> rows; // empty: the statement is refused
    };
    const Case cases[] = {
        { "SELECT name FROM t ORDER BY rowid", { "big", "small" } },
        { "SELECT length(body) FROM t ORDER BY rowid",
            { std::to_string(core::max_backup_value_bytes + 1), "10" } },
        { "SELECT body FROM t ORDER BY rowid", {} },
    };
    for (auto open : { &core::open_sqlite_immutable, &core::open_sqlite_read_only })
        for (auto use : { core::ConnectionUse::Shared, core::ConnectionUse::OneThreadAtATime }) {
            auto db = open(path, use);
            ASSERT_TRUE(db);
            for (const auto& c : cases) {
                SCOPED_TRACE(c.sql);
                auto statement = core::Statement::prepare(db->get(), c.sql);
                ASSERT_TRUE(statement);
                std::vector<std::string> rows;
                bool refused = false;
                for (;;) {
                    auto row = statement->step();
                    if (!row) {
                        refused = true;
                        EXPECT_NE(row.error().text().find("too big"), std::string::npos)
                            << row.error().text();
                        break;
                    }
                    if (!*row) break;
                    rows.push_back(statement->text(0));
                }
                if (c.rows.empty())
                    EXPECT_TRUE(refused);
                else
                    EXPECT_EQ(rows, c.rows);
            }
        }
}
