# Libraries of the codecs registered by more_codecs.cpp; included by io/CMakeLists.txt with
# the target tessaro_io defined. Each library that is missing leaves its formats unregistered.
