# The reference plug-ins: one library per algorithm or transform, all in the program's algorithms
# folder. Their data types live in a static library linked into each of them; like the plug-ins
# themselves it leaves the kernel's symbols to the program that loads them. Image files are read
# by xalimagefile, which the session links too.
add_library(xalpluginsupport STATIC
    ${CMAKE_CURRENT_LIST_DIR}/common/bilevelpng.cpp
    ${CMAKE_CURRENT_LIST_DIR}/common/xaldatatypes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/common/xalparameters.cpp)
set_target_properties(xalpluginsupport PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(xalpluginsupport PUBLIC ${CMAKE_CURRENT_LIST_DIR}/common ${CMAKE_CURRENT_LIST_DIR})
target_include_directories(xalpluginsupport SYSTEM PUBLIC ${OpenCV_INCLUDE_DIRS})
target_link_libraries(xalpluginsupport PUBLIC xalplugin_api xalimagefile ${OpenCV_LIBS} ZLIB::ZLIB)

set(XAL_REFERENCE_PLUGINS
    root_cropping:cropping.cpp
    root_segmentation:segmentation.cpp
    root_skeletonization:skeleton.cpp
    root_mask_traits:masktraits.cpp
    root_skeleton_traits:skeletontraits.cpp
    transform_manual_cropping:manualcropping.cpp
    transform_scaling:scaling.cpp
    transform_setscale:setscale.cpp)
foreach(entry ${XAL_REFERENCE_PLUGINS})
    string(REPLACE ":" ";" parts ${entry})
    list(GET parts 0 name)
    list(GET parts 1 source)
    xal_add_plugin(xal_${name}
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/operators/${source}
        LIBS xalrootcore xalpluginsupport)
    xal_ship_plugin(xal_${name})
endforeach()
