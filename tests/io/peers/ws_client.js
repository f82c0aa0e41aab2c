// A WebSocket client on the `ws` package for the engine's WebSocket servers.
//
//   node ws_client.js <url>
//
// Once open it sends a text message in three frames ("one ", "two ", "three"), a ping "abcd"
// and a binary message of 70,000 bytes (byte i is i % 251). It prints one line per thing it
// sees: "open", "pong <payload>", "text <payload>", "binary <size> <intact|damaged>" (intact
// when it is the same pattern), and after two messages it closes with 1000 and prints
// "close <code>" when the server answers, or "close unanswered" after two seconds without an
// answer. Errors print "error <message>". It exits when the connection has ended.
'use strict';

const WebSocket = require('ws');

const url = process.argv[2];
const say = (line) => process.stdout.write(line + '\n');
const big = Buffer.alloc(70000);
for (let i = 0; i < big.length; ++i) big[i] = i % 251;

const ws = new WebSocket(url);
let messages = 0;
let closing = null;

ws.on('open', () => {
  say('open');
  ws.send('one ', { fin: false });
  ws.send('two ', { fin: false });
  ws.send('three', { fin: true });
  ws.ping('abcd');
  ws.send(big, { binary: true });
});
ws.on('pong', (data) => say('pong ' + data.toString()));
ws.on('message', (data, isBinary) => {
  if (isBinary) say('binary ' + data.length + ' ' + (Buffer.compare(data, big) === 0 ? 'intact' : 'damaged'));
  else say('text ' + data.toString());
  if (++messages === 2) {
    ws.close(1000);
    closing = setTimeout(() => {
      say('close unanswered');
      ws.terminate();
    }, 2000);
  }
});
ws.on('close', (code) => {
  if (closing) clearTimeout(closing);
  say('close ' + code);
});
ws.on('error', (e) => say('error ' + e.message));
