# Whether a server base address is this machine's own (loopback): a build
# that asks it asks nobody a player has, so it is called a local build.
function(hoopwright_is_local_server address out_var)
    if(address MATCHES "^[A-Za-z][A-Za-z0-9+.-]*://(127\\.[0-9.]+|[Ll][Oo][Cc][Aa][Ll][Hh][Oo][Ss][Tt]|\\[::1\\])(:[0-9]*)?(/.*)?$")
        set(${out_var} ON PARENT_SCOPE)
    else()
        set(${out_var} OFF PARENT_SCOPE)
    endif()
endfunction()
