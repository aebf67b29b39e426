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

// A value past the limit costs that value alone once the table's values are
// cut: every row reads, the value as its first bytes (a text cut before the
// character the cut would split, and marked), the other rows and columns as
// they are, by row ID and in order; a table without such values is left as it
// is.
TEST(SqliteLimits, OversizedValuesReadCutAndMarked)
{
    qt::TempHome home;
    auto path = home.root() / "store.sqlite";
    auto over = core::max_backup_value_bytes + 1;
    {
        auto db = core::open_sqlite_for_writing(path);
        ASSERT_TRUE(db);
        // The text: "a" and then two-byte characters, so that the kept bytes
        // end inside one.
        auto sql = fmt::format("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, body); "
                               "CREATE TABLE plain (x TEXT); INSERT INTO plain VALUES ('x'); "
                               "INSERT INTO t VALUES (1, 'first', 'small'), "
                               "(2, 'blob', zeroblob({})), "
                               "(3, 'text', 'a' || replace(hex(zeroblob({})), '00', '\u00e9')), "
                               "(4, 'last', x'00ff');",
            over, over / 2 + 1);
        ASSERT_TRUE(core::execute_sql(db->get(), sql.c_str()));
    }
    auto db = core::open_sqlite_immutable(path);
    ASSERT_TRUE(db);
    auto names_and_bodies = [&]() -> Result<std::vector<std::pair<std::string, std::string>>> {
        auto statement
            = QZ_TRY(core::Statement::prepare(db->get(), "SELECT name, body FROM t ORDER BY name"));
        std::vector<std::pair<std::string, std::string>> rows;
        while (QZ_TRY(statement.step()))
            rows.emplace_back(statement.text(0), statement.text(1));
        return rows;
    };
    auto refused = names_and_bodies();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(core::is_oversized_value_failure(refused.error())) << refused.error().text();

    std::size_t runs = 0;
    auto read = core::read_cutting_oversized_values(db->get(), { "plain", "missing", "t" }, [&] {
        ++runs;
        return names_and_bodies();
    });
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(runs, 2u);
    ASSERT_EQ(read->size(), 4u);
    EXPECT_EQ((*read)[0].first, "blob");
    EXPECT_EQ((*read)[0].second, std::string(core::oversized_value_kept_bytes, '\0'));
    EXPECT_EQ((*read)[1], (std::pair<std::string, std::string>("first", "small")));
    EXPECT_EQ((*read)[2], (std::pair<std::string, std::string>("last", std::string("\0\xff", 2))));
    EXPECT_EQ((*read)[3].first, "text");
    const auto& text = (*read)[3].second;
    std::string expected = "a";
    while (expected.size() + 2 <= core::oversized_value_kept_bytes)
        expected += "\u00e9";
    expected += "\u2026";
    EXPECT_EQ(text.size(), expected.size());
    EXPECT_TRUE(text == expected);

    // The cut values keep their kinds; the rest reads as from the table, by
    // row ID too, and a table without a value past the limit keeps no view.
    const std::pair<const char*, std::string> cases[] = {
        { "SELECT typeof(body) FROM t WHERE rowid = 2", "blob" },
        { "SELECT typeof(body) FROM t WHERE id = 3", "text" },
        { "SELECT name FROM t WHERE rowid = 4", "last" },
        { "SELECT group_concat(id) FROM t", "1,2,3,4" },
        { "SELECT count(*) FROM temp.sqlite_master WHERE name = 'plain'", "0" },
        { "SELECT x FROM plain", "x" },
    };
    for (const auto& [sql, value] : cases) {
        SCOPED_TRACE(sql);
        auto statement = core::Statement::prepare(db->get(), sql);
        ASSERT_TRUE(statement) << statement.error().text();
        auto row = statement->step();
        ASSERT_TRUE(row) << row.error().text();
        ASSERT_TRUE(*row);
        EXPECT_EQ(statement->text(0), value);
    }
    // A second call finds the values cut.
    EXPECT_EQ(core::cut_oversized_values(db->get(), "t").value_or(99), 0u);
}

// Where no cut can mend the read (a table without row IDs), the first
// refusal stands, and it reads as the index's coded failure.
TEST(SqliteLimits, AnOversizedValueThatCannotBeCutKeepsItsRefusal)
{
    qt::TempHome home;
    auto path = home.root() / "store.sqlite";
    {
        auto db = core::open_sqlite_for_writing(path);
        ASSERT_TRUE(db);
        auto sql = fmt::format("CREATE TABLE t (k TEXT PRIMARY KEY, v) WITHOUT ROWID; "
                               "INSERT INTO t VALUES ('a', 1), ('b', zeroblob({}));",
            core::max_backup_value_bytes + 1);
        ASSERT_TRUE(core::execute_sql(db->get(), sql.c_str()));
    }
    auto db = core::open_sqlite_immutable(path);
    ASSERT_TRUE(db);
    std::size_t runs = 0;
    auto read = core::read_cutting_oversized_values(db->get(), { "t" }, [&]() -> Result<std::int64_t> {
        ++runs;
        auto statement = QZ_TRY(core::Statement::prepare(db->get(), "SELECT count(v) FROM t WHERE v != 0"));
        QZ_TRY(statement.step());
        return statement.int64(0);
    });
    ASSERT_FALSE(read);
    EXPECT_EQ(runs, 1u);
    EXPECT_EQ(read.error().text(), "string or blob too big");
    EXPECT_EQ(core::coded_oversized_failure(read.error(), "Manifest.db").text(),
        "KQZ::BACKUP_CORRUPT::Manifest.db: string or blob too big");
    EXPECT_EQ(core::coded_oversized_failure(CommandError("no such table: t"), "Manifest.db").text(),
        "no such table: t");
}
