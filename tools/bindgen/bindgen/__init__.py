"""Bindings generator: schema files in, C++ type libraries out."""
