"""The sources the tests and their harness read (README, conffiles, tools/): CHILDCGI_SOURCE, where a
test is given another tree, or the tree this file is in."""
import os

SOURCE = os.path.abspath(os.environ.get("CHILDCGI_SOURCE")
                         or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
