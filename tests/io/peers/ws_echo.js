// A loopback WebSocket echo server on the `ws` package, apart from the engine's own code.
//
//   node ws_echo.js [cert.pem key.pem]
//
// With a certificate and key it speaks TLS (wss). Prints its port on the first line, then
// serves until stdin closes. Messages are echoed whole with their own type, except:
//   "ping-me"   the server sends a ping "abcd"; the client's pong comes back as the text "pong:<payload>"
//   "close-me"  the server starts the close handshake with status 1000
// A message of 1 MiB or more is also told on stdout as "got <size> <sum of its bytes>", and the
// close of a connection that sent one as "closed <status>", for the tests that count what came.
'use strict';

const fs = require('fs');
const http = require('http');
const https = require('https');
const { WebSocketServer } = require('ws');

const [certFile, keyFile] = process.argv.slice(2);
const server = certFile
  ? https.createServer({ cert: fs.readFileSync(certFile), key: fs.readFileSync(keyFile) })
  : http.createServer();
const wss = new WebSocketServer({ server });

wss.on('connection', (ws) => {
  let large = false;
  ws.on('message', (data, isBinary) => {
    if (data.length >= 1 << 20) {
      let sum = 0;
      for (const b of data) sum = (sum + b) >>> 0;
      process.stdout.write('got ' + data.length + ' ' + sum + '\n');
      large = true;
    }
    const text = isBinary ? null : data.toString();
    if (text === 'ping-me') ws.ping('abcd');
    else if (text === 'close-me') ws.close(1000);
    else ws.send(data, { binary: isBinary });
  });
  ws.on('pong', (data) => ws.send('pong:' + data.toString()));
  ws.on('close', (code) => {
    if (large) process.stdout.write('closed ' + code + '\n');
  });
  ws.on('error', () => {});
});

server.on('tlsClientError', () => {});
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(server.address().port + '\n');
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
