// A Windows web server built on Go's net/http/cgi, the CGI host Go programs serve with: it listens on
// 127.0.0.1, on a free port that it writes to PORT_FILE once it listens, and runs each program named
// on its command line for /cgi-bin/NAME, NAME being the program's file name without ".exe".
//
//	cgi_host.exe PORT_FILE PROGRAM.exe...
package main

import (
	"fmt"
	"io"
	"log"
	"net"
	"net/http"
	"net/http/cgi"
	"os"
	"path/filepath"
	"runtime"
	"strings"
)

// The request's body, counting what is read of it.
type counted struct {
	body  io.ReadCloser
	taken int64
}

func (c *counted) Read(bytes []byte) (int, error) {
	n, err := c.body.Read(bytes)
	c.taken += int64(n)
	return n, err
}

func (c *counted) Close() error { return c.body.Close() }

func main() {
	log.SetFlags(0)
	if len(os.Args) < 3 {
		log.Fatal("usage: cgi_host.exe PORT_FILE PROGRAM.exe...")
	}
	listener, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		log.Fatal(err)
	}
	for _, program := range os.Args[2:] {
		name := "/cgi-bin/" + strings.TrimSuffix(filepath.Base(program), ".exe")
		handler := &cgi.Handler{Path: program, Root: name}
		http.HandleFunc(name, func(response http.ResponseWriter, request *http.Request) {
			body := &counted{body: request.Body}
			request.Body = body
			handler.ServeHTTP(response, request)
			log.Printf("%s %s: %d body bytes taken", request.Method, request.RequestURI, body.taken)
		})
	}
	port := fmt.Sprint(listener.Addr().(*net.TCPAddr).Port)
	log.Printf("Go %s, %s/%s, on 127.0.0.1:%s", runtime.Version(), runtime.GOOS, runtime.GOARCH, port)
	// Written whole under another name and renamed, so that the test never reads half a port; after the
	// first line, which the test reads once the port is there.
	if err := os.WriteFile(os.Args[1]+".part", []byte(port), 0o644); err != nil {
		log.Fatal(err)
	}
	if err := os.Rename(os.Args[1]+".part", os.Args[1]); err != nil {
		log.Fatal(err)
	}
	log.Fatal(http.Serve(listener, nil))
}
