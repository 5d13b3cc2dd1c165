// What the page must be, built from its literals: the oracle of the black-box tests.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

using variables = std::map<std::string, std::string>;
using strings = std::vector<std::string>;
using sizes = std::vector<std::size_t>;

// The text of each formatted write of the page, before its LFs become CR LF.
strings page_writes(const variables& environment, const strings& arguments);

// The bytes of the page as they reach standard output.
std::string page(const variables& environment, const strings& arguments);

// The bytes of the page before its first variable line, the CGI header with them, and after its last.
std::string page_head();
std::string page_tail();

std::string joined(const strings& writes);

// The platform writes of one hand-over of TEXT: pieces that close once they hold 1024 bytes or more.
void add_pieces(const std::string& text, sizes& out);

// The platform writes on a pipe or a file: hand-overs of 4096 characters, and the rest at exit.
sizes buffered_writes(const strings& writes);

// The platform writes on a device: each formatted write is handed over at its end.
sizes device_writes(const strings& writes);

// ENVIRONMENT as "NAME=value" entries.
strings environment_of(const variables& environment);
