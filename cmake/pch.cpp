// The object that carries the modules' shared precompiled header (cmake/pch.hpp).
