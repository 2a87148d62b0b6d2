#pragma once

#include "asserts.h"

#include <new>
#include <type_traits>
#include <utility>

namespace Quarn {

namespace detail {
struct NoResultData
{
};
struct OptionalNoErrorData
{
};

// What a misused accessor hands out instead of touching the inactive alternative:
// a default value where one exists, otherwise the program stops.
template<typename X> const X &fallbackValue()
{
    if constexpr (std::is_default_constructible_v<X>) {
        static const X value {};
        return value;
    } else {
        qFatal("Result: the requested alternative is not held and has no default");
    }
}

// The same for accessors that hand out a temporary; also serves move-only types.
template<typename X> X fallbackTemporary()
{
    if constexpr (std::is_default_constructible_v<X>) {
        return X {};
    } else {
        qFatal("Result: the requested alternative is not held and has no default");
    }
}
} // namespace detail

// Either a value of type T or an error of type E. Read the value only after testing the result;
// reading the wrong alternative logs an assertion and yields a default value, never another object's bytes.
template<typename T, typename E> class Result
{
    union {
        T _result;
        E _error;
    };
    bool _isError;

public:
    Result(T value)
        : _result(std::move(value))
        , _isError(false)
    {
    }
    // The error constructor is a template so that T and E may convert from the same type.
    template<typename U,
        typename = std::enable_if_t<std::is_constructible_v<E, U &&> && !std::is_same_v<std::decay_t<U>, T>>>
    Result(U &&error)
        : _error(std::forward<U>(error))
        , _isError(true)
    {
    }
    Result(Result &&other)
        : _isError(other._isError)
    {
        if (_isError)
            new (&_error) E(std::move(other._error));
        else
            new (&_result) T(std::move(other._result));
    }
    Result(const Result &other)
        : _isError(other._isError)
    {
        if (_isError)
            new (&_error) E(other._error);
        else
            new (&_result) T(other._result);
    }
    Result &operator=(Result &&other)
    {
        if (&other != this) {
            destroy();
            _isError = other._isError;
            if (_isError)
                new (&_error) E(std::move(other._error));
            else
                new (&_result) T(std::move(other._result));
        }
        return *this;
    }
    Result &operator=(const Result &other)
    {
        if (&other != this) {
            destroy();
            _isError = other._isError;
            if (_isError)
                new (&_error) E(other._error);
            else
                new (&_result) T(other._result);
        }
        return *this;
    }
    ~Result() { destroy(); }

    explicit operator bool() const { return !_isError; }

    const T &get() const
    {
        ROD_ASSERT(!_isError);
        return _isError ? detail::fallbackValue<T>() : _result;
    }
    const T &operator*() const & { return get(); }
    T operator*() &&
    {
        ROD_ASSERT(!_isError);
        return _isError ? detail::fallbackTemporary<T>() : std::move(_result);
    }
    const T *operator->() const { return &get(); }

    const E &error() const &
    {
        ROD_ASSERT(_isError);
        return _isError ? _error : detail::fallbackValue<E>();
    }
    E error() &&
    {
        ROD_ASSERT(_isError);
        return _isError ? std::move(_error) : detail::fallbackTemporary<E>();
    }

private:
    void destroy()
    {
        if (_isError)
            _error.~E();
        else
            _result.~T();
    }
};

template<typename E> class Result<void, E> : public Result<detail::NoResultData, E>
{
public:
    using Result<detail::NoResultData, E>::Result;
    Result()
        : Result<detail::NoResultData, E>(detail::NoResultData {})
    {
    }
};

// A value or nothing. Empty when default-constructed.
template<typename T> class Optional : public Result<T, detail::OptionalNoErrorData>
{
    using Base = Result<T, detail::OptionalNoErrorData>;

public:
    using Base::Base;
    Optional()
        : Base(detail::OptionalNoErrorData {})
    {
    }
};

} // namespace Quarn
