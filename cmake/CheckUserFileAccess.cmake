# cmake -DSOURCE_DIR=<project root> -P CheckUserFileAccess.cmake
#
# Where the sources under vpn/ may read the process's own ids, and where they
# may name a user's home.
#
# A privileged run works on a user's files with the user's file-system
# identity (UserFileIdentity::Scope), and an owner check in such work compares
# with the identity that scope holds (Scope::Uid, ThreadFileUid): the
# process's own ids stay root's while one of its threads works as the user,
# so a check against them takes root's files for the user's and the user's
# for a stranger's. A call that reads the process's ids is therefore allowed
# only at the places listed below, each with its reason; and only the files
# listed below name a user's home, each of them read to touch what lies under
# that home only inside a UserFileIdentity::Scope (or NssFileIdentity). The
# counts are exact: a new call, in a new file or a listed one, fails here
# until someone has looked at it and listed it with its reason.

# path | calls | why the process's own ids are right there
set(own_id_sites
  "vpn/Common/Utility/linux/UserFileIdentity.cpp|5|the one place that knows the process's identity: its own, the real user's, and whether a switch is needed"
  "vpn/Common/Process/CProcessApi.cpp|4|a child drops to the real ids before it runs a program"
  "vpn/Common/Utility/CStoragePath.cpp|1|the real user's home: the user every per-user path names"
  "vpn/CommonCrypt/Certificates/CFileCertStore.cpp|1|the real user, whom a user store without a user name serves"
  "vpn/CommonCrypt/Certificates/CFileCertificate.cpp|1|the real user, owner of a user store's key read without its store"
  "vpn/Api/CertStoreAccess.cpp|1|the real user's login name, which the certificate stores are opened for"
  "vpn/Api/CTransportCurlTls.cpp|1|the real user's name"
  "vpn/Api/PostureCacheFiles.cpp|1|names the real user nobody knows in a log line"
  "vpn/Api/Scripting/ScriptFile.cpp|1|a script runs with the process's own rights: root or the process's effective user must own it, never the real user of a set-uid run"
  "vpn/CommonCrypt/Certificates/CNSSCertUtilsDiscovery.cpp|1|whether the process may change a group at all: a test of privilege, not of an owner")

# path | names | how its work under the home is done as the user
set(home_sites
  "vpn/Common/Utility/CStoragePath.cpp|9|makes the per-user paths, and touches no file"
  "vpn/Common/Utility/CStoragePath.h|3|declares them"
  "vpn/include/TestSeams.h|1|declares the home seam"
  "vpn/Api/UserPreferences.cpp|2|reads and writes the preferences file inside a scope of the file's user"
  "vpn/Api/PreferenceMgr.cpp|3|copies the former preferences file inside a scope of the real user"
  "vpn/Api/ClientIfcInternalPreferences.cpp|2|judges and removes the untrusted-servers marker inside a scope of the real user, through the directory first opened"
  "vpn/Api/ConnectMgrPosture.cpp|2|the posture cache, worked on through posture::asCacheUser"
  "vpn/Common/Process/CProcessApi.cpp|3|names the user's X authority file for a program it starts, and touches no file"
  "vpn/CommonCrypt/Certificates/CFileCertStore.cpp|4|every file of the user store inside a scope of the store's user"
  "vpn/CommonCrypt/Certificates/CNSSCertUtilsDiscovery.cpp|4|the user's NSS database and browser profiles inside NssFileIdentity")

set(own_id_call "(^|[^A-Za-z0-9_])(geteuid|getuid|getegid|getgid|getresuid|getresgid)[ \t]*\\(")
set(home_name "(^|[^A-Za-z0-9_])(GetUserProgramDataPath|GetUserDataPath|GetPreferencePath|HomeOverride|pw_dir)([^A-Za-z0-9_]|$)")

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/vpn/*.cpp" "${SOURCE_DIR}/vpn/*.h"
     "${SOURCE_DIR}/vpn/*.c")
list(SORT sources)

set(problems "")
foreach(kind own_id home)
  if(kind STREQUAL "own_id")
    set(pattern "${own_id_call}")
    set(table ${own_id_sites})
    set(what "reads the process's own ids")
    set(advice "compare owners with UserFileIdentity::Scope::Uid() or ThreadFileUid(); if the process's own ids are right here, list the site with its reason")
  else()
    set(pattern "${home_name}")
    set(table ${home_sites})
    set(what "names a user's home")
    set(advice "touch what lies under the home only inside a UserFileIdentity::Scope of its user, then list the site with how")
  endif()
  set(listed_paths "")
  foreach(row IN LISTS table)
    string(REPLACE "|" ";" parts "${row}")
    list(GET parts 0 path)
    list(GET parts 1 expected)
    list(APPEND listed_paths "${path}")
    set(expected_${kind}_${path} ${expected})
  endforeach()
  foreach(source ${sources})
    file(READ "${SOURCE_DIR}/${source}" text)
    # Comments say why, and may name what they warn against.
    string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" text "${text}")
    string(REGEX REPLACE "//[^\n]*" "" text "${text}")
    # Each match becomes a list element: none may hold a list's separator or
    # brackets.
    string(REGEX REPLACE "[][;]" " " text "${text}")
    string(REGEX MATCHALL "${pattern}" hits "${text}")
    list(LENGTH hits found)
    list(FIND listed_paths "${source}" at)
    if(at EQUAL -1)
      if(found GREATER 0)
        string(APPEND problems "\n  ${source} ${what} ${found} time(s) and is not listed: ${advice}")
      endif()
    elseif(NOT found EQUAL expected_${kind}_${source})
      string(APPEND problems
             "\n  ${source} ${what} ${found} time(s), listed for ${expected_${kind}_${source}}: ${advice}")
    endif()
  endforeach()
  foreach(path ${listed_paths})
    if(NOT EXISTS "${SOURCE_DIR}/${path}")
      string(APPEND problems "\n  ${path} is listed but does not exist")
    endif()
  endforeach()
endforeach()

if(problems)
  message(FATAL_ERROR "The process's own ids or a user's home, at sites nobody has looked at:${problems}")
endif()
