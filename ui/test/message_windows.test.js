// A long conversation read in windows, against a backend stand-in that
// answers windows of a list as the message commands do: the newest window
// first whatever the chat list's count said, the windows near the view and
// only a bounded number of them kept, the selection's keys on every call, the
// whole chat for what needs it, and the lead scan over its slices.
import assert from "node:assert/strict";
import { test } from "node:test";
import { MessageWindows, reads_in_windows, windowed_from } from "../src/lib/message_windows.js";
import { extract_leads, extract_leads_from_slices } from "../src/lib/leads.js";

function chat_of(count) {
  return Array.from({ length: count }, (_, i) => ({ id: i + 1, text: i === 1234 ? "IBAN TR060001200012345678901234" : `Mesaj ${i}`, mediaType: i % 5 === 4 ? 1 : 0 }));
}

// The command's window answer over `list`; every call is recorded.
function backend(list) {
  const calls = [];
  const fetch = async (args) => {
    calls.push(args);
    const offset = Math.min(args.offset ?? 0, list.length);
    const end = args.limit === undefined ? list.length : Math.min(list.length, offset + args.limit);
    return { total: list.length, messageCount: list.length, mediaCount: 0, textBytes: 0, offset, messages: list.slice(offset, end) };
  };
  return { fetch, calls };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

async function settled(windows) {
  for (let i = 0; i < 200 && windows.pending.size > 0; i += 1) await settle();
}

test("the chat list's count decides which chats are read in windows", () => {
  for (const [count, windowed] of [
    [undefined, false],
    [0, false],
    [windowed_from - 1, false],
    [windowed_from, true],
    [1000000, true],
  ])
    assert.equal(reads_in_windows(count), windowed, String(count));
});

test("the first window holds the newest rows, whatever the estimate", async () => {
  const list = chat_of(10234);
  for (const estimated of [10234, 10000, 20000, 0, 1]) {
    const { fetch, calls } = backend(list);
    const windows = await new MessageWindows(fetch).open({ estimated });
    assert.equal(windows.total, 10234, String(estimated));
    assert.deepEqual(windows.at(10233), list[10233], String(estimated));
    assert.ok(calls.length <= 3, `${estimated}: ${calls.length} calls`);
    // A right estimate costs one call before the rows show.
    if (estimated === 10234) assert.deepEqual(calls[0], { offset: 10000, limit: 500 });
    await settled(windows);
    for (let i = 10234 - 500; i < 10234; i += 1) assert.equal(windows.at(i)?.id, i + 1);
  }
});

test("the windows near the view are fetched, the far ones let go", async () => {
  const list = chat_of(100000);
  const { fetch, calls } = backend(list);
  const windows = await new MessageWindows(fetch).open({ estimated: 100000 });
  await settled(windows);
  let arrivals = 0;
  windows.subscribe(() => (arrivals += 1));
  for (const [start, end] of [
    [0, 40],
    [50000, 50030],
    [74990, 75010],
    [99999, 100000],
  ]) {
    assert.equal(windows.has(start), start >= 99500, `${start} before`);
    windows.want(start, end);
    await settled(windows);
    for (let i = start; i < end; i += 1) assert.equal(windows.at(i)?.id, i + 1, `${i}`);
  }
  assert.ok(arrivals >= 4);
  // Past the end and before the start ask nothing.
  const before = calls.length;
  windows.want(-100, 0);
  windows.want(100000, 100200);
  await settled(windows);
  assert.equal(calls.length, before);
  // Wandering through the whole chat keeps a bounded number of windows.
  for (let start = 0; start < 100000; start += 1000) {
    windows.want(start, start + 600);
    await settled(windows);
  }
  assert.ok(windows.chunks.size <= 40, `${windows.chunks.size} windows kept`);
  assert.equal(windows.at(99100)?.id, 99101);
});

test("calls for places a drag passed do not hold up the place it stopped at", async () => {
  const list = chat_of(100000);
  const { fetch } = backend(list);
  const held = [];
  let hold = false;
  const windows = await new MessageWindows(async (args) => {
    if (hold) return new Promise((resolve) => held.push(() => resolve(fetch(args))));
    return fetch(args);
  }).open({ estimated: 100000 });
  await settled(windows);
  hold = true;
  windows.want(10000, 11500); // three windows, never answered for now
  assert.equal(held.length, 3);
  windows.want(60000, 60040); // where the drag stopped
  assert.equal(held.length, 4, "the place in view is asked at once");
  hold = false;
  for (const release of held.splice(0)) release();
  await settled(windows);
  assert.equal(windows.at(60000)?.id, 60001);
});

test("a selection sends its query and filter with every window; a closed one asks nothing more", async () => {
  const list = chat_of(3000);
  const { fetch, calls } = backend(list);
  const windows = await new MessageWindows(fetch, { query: "ödendi", filter: "media" }).open({ from_end: true });
  await settled(windows);
  assert.ok(calls.length > 0);
  for (const call of calls) {
    assert.equal(call.query, "ödendi");
    assert.equal(call.filter, "media");
  }
  const plain = backend(list);
  await new MessageWindows(plain.fetch).open({ estimated: 3000 });
  for (const call of plain.calls) assert.deepEqual(Object.keys(call).sort(), ["limit", "offset"]);
  windows.close();
  const before = calls.length;
  windows.want(0, 100);
  await settled(windows);
  assert.equal(calls.length, before);
});

test("the whole chat comes slice after slice for what needs it, and stops when cancelled", async () => {
  const list = chat_of(25001);
  const { fetch } = backend(list);
  const windows = await new MessageWindows(fetch).open({ estimated: 25001 });
  assert.deepEqual(await windows.load_all({ slice: 10000 }), list);
  assert.deepEqual(await extract_leads_from_slices((each, options) => windows.for_each_slice(each, { ...options, slice: 7000 })), extract_leads(list));
  let slices = 0;
  const cancelled = await windows.load_all({ slice: 10000, yieldNow: async () => (slices += 1), isCancelled: () => slices > 1 });
  assert.equal(cancelled, null);
  assert.equal(await extract_leads_from_slices((each, options) => windows.for_each_slice(each, options), { isCancelled: () => true }), null);
});

test("a failed window is kept as the failure and told to the listeners", async () => {
  let fail = false;
  const list = chat_of(5000);
  const { fetch } = backend(list);
  const windows = await new MessageWindows(async (args) => {
    if (fail) throw new Error("the backup is gone");
    return fetch(args);
  }).open({ estimated: 5000 });
  await settled(windows);
  fail = true;
  let told = 0;
  windows.subscribe(() => (told += 1));
  windows.want(0, 10);
  await settled(windows);
  assert.equal(windows.failure?.message, "the backup is gone");
  assert.ok(told > 0);
  assert.equal(windows.at(0), undefined);
});
