# Values fixed when the program is built. Override with -D on the cmake command line.
set(QUILLPOD_DEV_CODE1 "~^q" CACHE STRING "First command-line argument that reveals the developer menu")
set(QUILLPOD_DEV_CODE2 "KX57" CACHE STRING "Second command-line argument that reveals the developer menu")
set(QUILLPOD_DEV_PC_ADDRESS "developer@example.org" CACHE STRING "Developer PC mail address (developer menu)")
set(QUILLPOD_DEV_SW_ADDRESS "09000000000@jp-t.ne.jp" CACHE STRING "Developer phone address (developer menu)")
set(QUILLPOD_AUTHOR "The Quillpod developers" CACHE STRING "Author shown in the about window")
set(QUILLPOD_HOMEPAGE "https://quillpod.example.org/" CACHE STRING "Home page shown in the about window")
set(QUILLPOD_MAIL "quillpod@example.org" CACHE STRING "Mail address shown in the about window")
set(QUILLPOD_REGION_DOMAINS
    "@jp-t.ne.jp;@jp-c.ne.jp;@jp-k.ne.jp;@jp-d.ne.jp;@jp-h.ne.jp;@jp-r.ne.jp;@jp-s.ne.jp;@jp-n.ne.jp;@jp-q.ne.jp;@sky.tkk.ne.jp;@sky.tkc.ne.jp;@sky.tu-ka.ne.jp"
    CACHE STRING "The twelve region mail domains, in region order, separated by semicolons")
list(LENGTH QUILLPOD_REGION_DOMAINS _qp_n)
if(NOT _qp_n EQUAL 12)
  message(FATAL_ERROR "QUILLPOD_REGION_DOMAINS must hold exactly 12 domains")
endif()
set(QUILLPOD_REGION_DOMAINS_INIT "")
foreach(_d IN LISTS QUILLPOD_REGION_DOMAINS)
  string(APPEND QUILLPOD_REGION_DOMAINS_INIT "\"${_d}\", ")
endforeach()
