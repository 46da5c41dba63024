# Puts OpenSeadragon's script and images into a docroot's openseadragon/, or takes the
# folder away when the build has no OpenSeadragon (a fetch that failed):
#   cmake -DFROM=.../build/openseadragon -DTO=docroot/openseadragon -P copy_openseadragon.cmake
file(REMOVE_RECURSE ${TO})
if(EXISTS ${FROM}/openseadragon.min.js)
  file(COPY ${FROM}/openseadragon.min.js ${FROM}/images DESTINATION ${TO})
endif()
