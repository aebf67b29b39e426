/*
 * Feeds request heads to parse_request_head and checks the parts it returns, or that it returns
 * nothing. The second argument bounds the number of fields: 100 is ample, 0 suits a head without
 * fields, and 2 makes the three-field case fail. A head either parses as a whole or is refused as
 * a whole.
 */
#include "core/http_request.h"

#include <gtest/gtest.h>

using namespace quarnel::core;

TEST(HttpRequestHead, ReadsTheRequestLineAndTheFields)
{
    auto head = parse_request_head("GET /a/b%20c?x=1&y HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n"
                                   "RANGE:\tbytes=0-1 \r\nX-Empty:\r\n\r\nnot: read",
        100);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->method, "GET");
    EXPECT_EQ(head->target, "/a/b%20c?x=1&y");
    EXPECT_EQ(head->path, "/a/b%20c");
    EXPECT_EQ(head->query, "x=1&y");
    EXPECT_EQ(head->header("host"), "127.0.0.1:8080");
    // Field names match in any case, and the tab before and blank after the value are trimmed.
    EXPECT_EQ(head->header("range"), "bytes=0-1");
    EXPECT_EQ(head->header("x-empty"), "");
    // Reading stops at the empty line, so this is no field; nullopt also tells a missing field
    // from the empty "x-empty".
    EXPECT_EQ(head->header("not"), std::nullopt);
    EXPECT_EQ(head->headers.size(), 3u);

    auto bare = parse_request_head("HEAD / HTTP/1.0", 0);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->path, "/");
    EXPECT_EQ(bare->query, "");
    EXPECT_TRUE(bare->headers.empty());
}

TEST(HttpRequestHead, RefusesWhatTwoReadersCouldReadApart)
{
    struct Case {
        const char* name;
        std::string head;
    };
    const Case cases[] = {
        { "Empty", "" },
        { "NoVersion", "GET /" },
        { "OtherVersion", "GET / HTTP/2" },
        { "NotHttp", "HELLO\r\n" },
        { "NoMethod", " / HTTP/1.1" },
        { "BlankInTheTarget", "GET /a b HTTP/1.1" },
        { "TargetNotAPath", "GET http://example.org/ HTTP/1.1" },
        { "EmptyTarget", "GET  HTTP/1.1" },
        { "FieldWithoutColon", "GET / HTTP/1.1\r\nHost 127.0.0.1" },
        { "FieldWithoutName", "GET / HTTP/1.1\r\n: value" },
        { "BlankBeforeColon", "GET / HTTP/1.1\r\nHost : 127.0.0.1" },
        { "FoldedLine", "GET / HTTP/1.1\r\nX: a\r\n b: c" },
        { "TooManyFields", "GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(parse_request_head(c.head, 2));
    }
}
