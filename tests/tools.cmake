# The scripts ./run and the builds use, where a fault is hard to reach through them: tools/debian_release.sh
# asking apt while another apt-get installs. Once, not again under the sanitizers.
if(NOT CHILDCGI_SANITIZE)
    childcgi_command_test(tools.debian_release COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tools/debian_release_test.sh)
endif()
