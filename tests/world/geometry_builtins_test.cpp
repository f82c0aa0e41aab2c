// The geometry built-ins of the game family: a table of calls and their answers, edges and
// corner orders included, through the registry as scripts call them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/geometry.h"
#include "script/function_registry.h"
#include "support/builtin_call.h"
#include "world/game_builtins.h"

namespace {

class GeometryBuiltinsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Code_Function_Free();
        Game_RegisterFunctions();
    }
    void TearDown() override { Code_Function_Free(); }

    double Call(const char* name, const std::vector<double>& values)
    {
        std::vector<RValue> args(values.size());
        for (size_t i = 0; i < values.size(); ++i) RValue_SetReal(&args[i], values[i]);
        RValue result;
        RValue_SetUndefined(&result);
        EXPECT_TRUE(pwtest::CallBuiltin(name, result, static_cast<int>(args.size()), args.data())) << name;
        EXPECT_EQ(result.kind, VALUE_REAL) << name;
        return result.val;
    }
};

TEST_F(GeometryBuiltinsTest, AnswersOfEachTest)
{
    struct Case {
        const char* name;
        std::vector<double> args;
        double expected;
    } cases[] = {
        // The circle's edge counts as inside.
        {"point_in_circle", {3, 4, 0, 0, 5}, 1},
        {"point_in_circle", {3, 4.01, 0, 0, 5}, 0},
        // Edges inside; corners given the wrong way round never hold a point.
        {"point_in_rectangle", {10, 0, 0, 0, 10, 10}, 1},
        {"point_in_rectangle", {5, 5, 10, 10, 0, 0}, 0},
        {"point_in_rectangle", {10.5, 5, 0, 0, 10, 10}, 0},
        // The first vertex and the edges meeting there are inside; the far edge is not.
        {"point_in_triangle", {0, 0, 0, 0, 10, 0, 0, 10}, 1},
        {"point_in_triangle", {5, 0, 0, 0, 10, 0, 0, 10}, 1},
        {"point_in_triangle", {10, 0, 0, 0, 10, 0, 0, 10}, 0},
        {"point_in_triangle", {0, 10, 0, 0, 10, 0, 0, 10}, 0},
        {"point_in_triangle", {5, 5, 0, 0, 10, 0, 0, 10}, 0},
        {"point_in_triangle", {2, 2, 0, 0, 10, 0, 0, 10}, 1},
        {"point_in_triangle", {11, 2, 0, 0, 10, 0, 0, 10}, 0},
        // A triangle of zero area holds nothing, not even its vertices.
        {"point_in_triangle", {0, 0, 0, 0, 5, 5, 10, 10}, 0},
        {"point_in_triangle", {5, 5, 0, 0, 5, 5, 10, 10}, 0},
        {"point_in_triangle", {1, 1, 1, 1, 1, 1, 1, 1}, 0},
        // Touching edges overlap; any corner order.
        {"rectangle_in_rectangle", {0, 0, 10, 10, 10, 0, 20, 10}, 2},
        {"rectangle_in_rectangle", {0, 0, 10, 10, 11, 0, 20, 10}, 0},
        {"rectangle_in_rectangle", {2, 2, 4, 4, 0, 0, 10, 10}, 1},
        {"rectangle_in_rectangle", {4, 4, 2, 2, 10, 10, 0, 0}, 1},
        {"rectangle_in_rectangle", {0, 0, 10, 10, 2, 2, 4, 4}, 2},
        {"rectangle_in_rectangle", {10, 10, 0, 0, 20, 0, 10, 10}, 2},
        {"rectangle_in_circle", {0, 0, 2, 2, 1, 1, 10}, 1},
        {"rectangle_in_circle", {0, 0, 10, 10, 20, 5, 10}, 2},
        {"rectangle_in_circle", {0, 0, 10, 10, 25, 5, 10}, 0},
        {"rectangle_in_circle", {0, 0, 10, 10, 5, 5, 1}, 2},
        // Triangle (0, 0), (10, 0), (0, 10): all corners in, some in, none in.
        {"rectangle_in_triangle", {1, 1, 2, 2, 0, 0, 10, 0, 0, 10}, 1},
        {"rectangle_in_triangle", {4, 4, 8, 8, 0, 0, 10, 0, 0, 10}, 2},
        {"rectangle_in_triangle", {20, 20, 30, 30, 0, 0, 10, 0, 0, 10}, 0},
        // A corner exactly on the far edge and the rest outside: touching is apart.
        {"rectangle_in_triangle", {5, 5, 8, 8, 0, 0, 10, 0, 0, 10}, 0},
        // A corner on an edge at the first vertex counts as inside: partly.
        {"rectangle_in_triangle", {-3, 2, 0, 4, 0, 0, 10, 0, 0, 10}, 2},
        // No corner inside, yet the triangle crosses the rectangle.
        {"rectangle_in_triangle", {-5, 2, 20, 3, 0, 0, 10, 0, 0, 10}, 2},
        // Order of the rectangle's coordinates does not matter.
        {"rectangle_in_triangle", {2, 2, 1, 1, 0, 0, 10, 0, 0, 10}, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(Call(c.name, c.args), c.expected) << c.name << " case " << (&c - cases);
}

TEST_F(GeometryBuiltinsTest, NonFiniteTrianglesHoldNoPoint)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    EXPECT_FALSE(Geometry_PointInTriangle(1, 1, 0, 0, nan, 0, 0, 10));
    EXPECT_FALSE(Geometry_PointInTriangle(1, 1, 0, 0, inf, 0, 0, 10));
    EXPECT_FALSE(Geometry_PointInTriangle(nan, 1, 0, 0, 10, 0, 0, 10));
}

}  // namespace
