# The docs' lists and tables against their sources (tests/docs/docs_test.py), a test for each kind:
# the architectures, the test families, labels and names, the servers' tables, the presets, the links,
# the manual, the cost per request. Once, not again under the sanitizers.
if(NOT CHILDCGI_SANITIZE)
    foreach(kind architectures ctest servers presets links manual costs)
        childcgi_script_test(docs.${kind} docs/docs_test.py CLASS ${kind}_test ENVIRONMENT
            "CHILDCGI_TESTS_TREE=${CMAKE_BINARY_DIR};CHILDCGI_PROGRAM=${childcgi_under_test}")
    endforeach()
endif()
