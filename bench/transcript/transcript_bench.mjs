// The integrity-hashed transcript of 5,000 messages, built as the page builds
// it, against a reference measured in the same run: the same rows digested
// one asynchronous web-crypto call each with a yield after every batch of 50
// (how the page built them before). Prints medians and the ratio; never fails
// on a number. Run: node bench/transcript/transcript_bench.mjs [messages]
import { webcrypto } from "node:crypto";
import { build_whatsapp_transcript, whatsapp_row_hash_input } from "../../ui/src/lib/chats_transcript.js";

globalThis.crypto ??= webcrypto;
const count = Number(process.argv[2] ?? 5000);
const at = Date.UTC(2024, 2, 5, 14, 7, 9);
const messages = Array.from({ length: count }, (_, i) => ({
  id: i,
  text: i % 11 === 0 ? `uzun ${"çok uzun bir cümle, ".repeat(30)}` : `mesaj ${i}`,
  timestamp: at + i * 1000,
  isFromMe: i % 3 === 0,
}));
const chat = { jid: "905550005000@s.whatsapp.net", name: "Döküm", phoneNumber: "905550005000", isGroup: false };
const texts = { owner: "Device Owner", groupPrefix: (name) => `Group: ${name}`, mediaLabel: "Media", emptyLabel: "Empty" };
const yield_now = () => new Promise((resolve) => setTimeout(resolve, 0));
const encoder = new TextEncoder();
const hex = async (text) =>
  Array.from(new Uint8Array(await crypto.subtle.digest("SHA-256", encoder.encode(text))), (b) => b.toString(16).padStart(2, "0")).join("");

async function reference() {
  const hashes = [];
  for (let start = 0; start < count; start += 50) {
    const batch = messages.slice(start, start + 50);
    hashes.push(...(await Promise.all(batch.map((m, i) => hex(whatsapp_row_hash_input(m, start + i + 1, "+905550005000"))))));
    await yield_now();
  }
  return hex(hashes.join("\n"));
}

async function ours() {
  return (await build_whatsapp_transcript(chat, messages, texts, { yieldNow: yield_now })).summary.rootHash;
}

async function median_ms(work, runs = 7) {
  const times = [];
  let answer;
  for (let i = 0; i < runs; i += 1) {
    const started = performance.now();
    answer = await work();
    times.push(performance.now() - started);
  }
  times.sort((a, b) => a - b);
  return { ms: times[Math.floor(times.length / 2)], answer };
}

const reference_run = await median_ms(reference);
const ours_run = await median_ms(ours);
if (reference_run.answer !== ours_run.answer) console.log("DIGESTS DIFFER: the page's root digest is not the reference's");
const ratio = ours_run.ms / reference_run.ms;
console.log(
  `transcript of ${count} messages`.padEnd(40) +
    `${ours_run.ms.toFixed(1).padStart(9)} ms  reference ${reference_run.ms.toFixed(1).padStart(9)} ms  ratio ${ratio.toFixed(3)} (target: at most 2000 ms in the page)`,
);
