// A web server of Node.js's http module with the npm registry's cgi module, as a Node application
// mounts a CGI program: it listens on 127.0.0.1, on a free port that it writes to PORT_FILE once it
// listens, and runs each program named on its command line for /cgi-bin/NAME, NAME being the
// program's file name without ".exe". For each request it logs how many bytes of the body it took from
// the client, which the cgi module takes only as the program reads them: "METHOD TARGET: N body bytes
// taken", after a first line with its version and the cgi module's.
//   node cgi_host.js PORT_FILE PROGRAM.exe...
"use strict";
const fs = require("fs");
const http = require("http");
const path = require("path");
const cgi = require("cgi");

const [portFile, ...programs] = process.argv.slice(2);
const handlers = programs.map((program) => {
    const mountPoint = "/cgi-bin/" + path.basename(program).replace(/\.exe$/i, "");
    return { mountPoint, handle: cgi(program, { mountPoint }) };
});
const server = http.createServer((request, response) => {
    const found = handlers.find(({ mountPoint }) => request.url === mountPoint
                                || request.url.startsWith(mountPoint + "?")
                                || request.url.startsWith(mountPoint + "/"));
    if (!found) {
        response.writeHead(404, { "Content-Type": "text/plain" });
        response.end("Not Found\n");
        return;
    }
    let taken = 0;
    request.on("data", (chunk) => { taken += chunk.length; });
    response.on("finish", () => console.log(`${request.method} ${request.url}: ${taken} body bytes taken`));
    found.handle.call(server, request, response);
});
server.listen(0, "127.0.0.1", () => {
    const cgiPackage = require("cgi/package.json");
    console.log(`Node.js ${process.version}, ${process.platform}/${process.arch}, cgi ${cgiPackage.version}, `
                + `on 127.0.0.1:${server.address().port}`);
    // Written whole under another name and renamed, so that the test never reads half a port; after the
    // first line, which the test reads once the port is there.
    fs.writeFileSync(portFile + ".part", String(server.address().port));
    fs.renameSync(portFile + ".part", portFile);
});
